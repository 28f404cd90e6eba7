/*
 * Writes files, creates folders and compares paths. writeTextFile goes through replaceFile and
 * turns its status into an exception, while writeTextFileInPlace opens the target directly. The
 * two path questions share normalForm, which resolves links as far as the path exists, and they
 * answer false when a standard exception is thrown, because they are noexcept.
 */
#include "common/Files.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log/Log.h"
#include "platform/ExclusivePublish.h"
#include "platform/FileDescriptor.h"

kovani::platform::ReplaceResult replaceFile(const std::filesystem::path& path, std::string_view bytes)
{
    auto result = kovani::platform::replaceFileContent(path, bytes);
    if (result.writtenInPlace)
        logLine(LogLevel::warn,
                "the folder of {} allows no temporary file ({}), so the file was written in place; an interrupted "
                "save could leave it incomplete",
                loggedPath(path), result.error.message());
    return result;
}

void writeTextFile(const std::filesystem::path& path, const std::string& text)
{
    const auto result = replaceFile(path, text);
    switch (result.status)
    {
    case kovani::platform::ReplaceStatus::done: return;
    case kovani::platform::ReplaceStatus::cannotOpen:
        throw std::runtime_error(fmt::format("can't open: {}", path.string()));
    case kovani::platform::ReplaceStatus::cannotWrite:
        throw std::runtime_error(fmt::format("can't write: {}: {}", path.string(), result.error.message()));
    }
}

void writeTextFileInPlace(const std::filesystem::path& path, const std::string& text)
{
    // Without blocking on a pipe nobody reads; a folder fails to open, anything else
    // that is not a regular file is refused once open.
    kovani::platform::FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
    struct stat opened
    {
    };
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        throw std::runtime_error(fmt::format("can't open: {}", path.string()));
    // The open has already truncated the file, so a failure from here on leaves it empty or cut
    // short.
    const bool written = kovani::platform::writeAll(file.get(), text);
    std::error_code error;
    // errno is taken before close, which could overwrite it.
    if (!written)
        error = std::error_code(errno, std::generic_category());
    // Closing can report a write error the system had delayed. An earlier write error is kept, as
    // it is the first cause.
    if (!file.close() && !error)
        error = std::error_code(errno, std::generic_category());
    if (error)
        throw std::runtime_error(fmt::format("can't write: {}: {}", path.string(), error.message()));
}

std::string withSystemReason(std::string_view what, const std::error_code& reason)
{
    return reason ? fmt::format("{}: {}.", what, reason.message()) : fmt::format("{}.", what);
}

void createFolder(const std::filesystem::path& path)
{
    // symlink_status does not follow links, so a link whose target is gone also counts as
    // something at the path.
    if (std::filesystem::exists(std::filesystem::symlink_status(path)))
        throw fmt::format("can't create folder: {}, it already exists", path.string());
    std::filesystem::create_directories(path);
}

std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return kovani::platform::publishFileExclusively(from, to);
}

namespace
{
// When either step fails, error stays set, and callers must look at it before they use the result.
std::filesystem::path normalForm(const std::filesystem::path& path, std::error_code& error)
{
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        return {};
    auto canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error)
        return absolute.lexically_normal();
    return canonical.lexically_normal();
}
} // namespace

bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) noexcept
{
    if (a.empty() || b.empty())
        return false;
    try
    {
        // This sees through links and spellings, but it cannot match files that do not exist yet;
        // those are compared by their normal forms below.
        std::error_code error;
        if (std::filesystem::equivalent(a, b, error) && !error)
            return true;
        std::error_code errorA, errorB;
        const auto normalA = normalForm(a, errorA);
        const auto normalB = normalForm(b, errorB);
        // Without both normal forms the paths are compared as given, where "a/../b" still equals
        // "b".
        if (errorA || errorB)
            return a.lexically_normal() == b.lexically_normal();
        return normalA == normalB;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) noexcept
{
    if (path.empty() || folder.empty())
        return false;
    try
    {
        std::error_code errorPath, errorFolder;
        const auto normalPath = normalForm(path, errorPath);
        auto normalFolder = normalForm(folder, errorFolder);
        // A path that cannot be brought to its normal form counts as outside.
        if (errorPath || errorFolder)
            return false;
        // A trailing slash adds an empty last part that would match no folder name: "/a/b/"
        // becomes "/a/b".
        if (!normalFolder.has_filename())
            normalFolder = normalFolder.parent_path();
        auto inside = normalPath.begin();
        // Whole parts are compared, not characters, so "/a/bc" is not inside "/a/b".
        for (auto part = normalFolder.begin(); part != normalFolder.end(); ++part, ++inside)
            if (inside == normalPath.end() || *inside != *part)
                return false;
        // Something must be left over: "/a/b/c" is inside "/a/b", but the folder is not inside
        // itself.
        return inside != normalPath.end();
    }
    catch (const std::exception&)
    {
        return false;
    }
}
