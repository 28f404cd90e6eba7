/*
 * Builds the list of crash report folders by joining paths, without touching the disk, so a
 * returned folder need not exist. Only Apple builds return entries from
 * nativeCrashReportFolders().
 */
#include "platform/process/NativeReportFolders.h"

namespace kovani::platform
{
std::vector<std::filesystem::path> macOSCrashReportFolders(const std::filesystem::path& homeFolder,
                                                           const std::filesystem::path& systemRoot)
{
    const auto user = homeFolder / "Library/Logs/DiagnosticReports";
    const auto system = systemRoot / "Library/Logs/DiagnosticReports";
    return {user, user / "Retired", system, system / "Retired"};
}

std::vector<std::filesystem::path> nativeCrashReportFolders([[maybe_unused]] const std::filesystem::path& homeFolder)
{
#if defined(__APPLE__)
    return macOSCrashReportFolders(homeFolder);
#else
    // The home folder goes unused in this branch, hence the attribute on the parameter.
    return {};
#endif
}
} // namespace kovani::platform
