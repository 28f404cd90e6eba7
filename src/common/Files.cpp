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
