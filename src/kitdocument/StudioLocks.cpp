/*
 * Locates the folder of lock files and clears out the leftovers in it. The clean-up hands the name
 * test to the platform's folder class as a filter, so files with other names are not touched.
 */
#include "kitdocument/StudioLocks.h"

#include <exception>
#include <system_error>

#include "log/Log.h"
#include "kitdocument/KitDocument.h"
#include "platform/LocksFolder.h"
#include "platform/WorkEntries.h"

namespace fs = std::filesystem;

namespace kitdocument
{
fs::path locksFolder(const fs::path& applicationDataFolder)
{
    // Normalising works on the text alone: "/a/b/../c" becomes "/a/c/locks" without following
    // links.
    return fs::absolute(applicationDataFolder).lexically_normal() / "locks";
}

bool isLockFileName(std::string_view name)
{
    constexpr std::string_view draft = "KovaniStudio-draft-";
    constexpr std::string_view kit = "KovaniStudio-kit-";
    // The draft prefix settles the case, so such a name is never tested as a kit lock.
    if (name.starts_with(draft))
        return isLowerCaseDashedUuidText(name.substr(draft.size()));
    return kovani::platform::isPrefixAndHexName(name, kit, 16);
}

void removeUnheldLocks(const fs::path& applicationDataFolder)
{
    const auto folder = locksFolder(applicationDataFolder);
    std::error_code error;
    // A folder that was never created is normal and is not logged. The link itself is examined, so
    // a dangling one still goes on to the check below.
    if (!fs::exists(fs::symlink_status(folder, error)))
        return;
    try
    {
        kovani::platform::LocksFolder(folder).removeUnheld(isLockFileName);
    }
    catch (const std::exception& problem)
    {
        logLine(LogLevel::warn, "No lock file was removed: {}", loggedText(problem.what()));
    }
}
} // namespace kitdocument
