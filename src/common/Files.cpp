#include "common/Files.h"

#include <stdexcept>

#include <fmt/format.h>

#include "common/Log.h"
#include "platform/ExclusivePublish.h"

kovani::platform::ReplaceResult replaceFile(const std::filesystem::path& path, std::string_view bytes)
{
    auto result = kovani::platform::replaceFileContent(path, bytes);
    if (result.writtenInPlace)
        logLine(LogLevel::warn,
                "the folder of {} allows no temporary file ({}), so the file was written in place; an interrupted "
                "save could leave it incomplete",
                path.string(), result.error.message());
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

void createFolder(const std::filesystem::path& path)
{
    if (std::filesystem::exists(std::filesystem::symlink_status(path)))
        throw fmt::format("can't create folder: {}, it already exists", path.string());
    std::filesystem::create_directories(path);
}

std::error_code publishFileExclusively(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return kovani::platform::publishFileExclusively(from, to);
}

std::filesystem::path normalisedPath(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error)
        return absolute.lexically_normal();
    // weakly_canonical keeps a final separator of a folder path; drop it so that
    // "a/b/" and "a/b" compare equal.
    if (!resolved.has_filename() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}

bool isSamePath(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return normalisedPath(a) == normalisedPath(b);
}

bool isPathInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto inner = normalisedPath(path);
    const auto outer = normalisedPath(folder);
    auto innerPart = inner.begin();
    for (const auto& part : outer)
    {
        if (innerPart == inner.end() || *innerPart != part)
            return false;
        ++innerPart;
    }
    return true;
}
