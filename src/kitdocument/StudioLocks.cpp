#include "kitdocument/StudioLocks.h"

#include <exception>
#include <system_error>

#include "common/Log.h"
#include "kitdocument/KitDocument.h"
#include "platform/LocksFolder.h"

namespace fs = std::filesystem;

namespace kitdocument
{
namespace
{
bool isLowerHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return !text.empty();
}
} // namespace

fs::path locksFolder(const fs::path& applicationDataFolder)
{
    return fs::absolute(applicationDataFolder).lexically_normal() / "locks";
}

bool isLockFileName(std::string_view name)
{
    constexpr std::string_view draft = "KovaniStudio-draft-";
    constexpr std::string_view kit = "KovaniStudio-kit-";
    if (name.starts_with(draft))
        return isLowerCaseDashedUuidText(name.substr(draft.size()));
    return name.size() == kit.size() + 16 && name.starts_with(kit) && isLowerHex(name.substr(kit.size()));
}

void removeUnheldLocks(const fs::path& applicationDataFolder)
{
    const auto folder = locksFolder(applicationDataFolder);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return;
    try
    {
        kovani::platform::LocksFolder(folder).removeUnheld(isLockFileName);
    }
    catch (const std::exception& problem)
    {
        logLine(LogLevel::warn, "No lock file was removed: {}", problem.what());
    }
}
} // namespace kitdocument
